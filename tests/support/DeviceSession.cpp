#include "DeviceSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

const char* const appBundleExecutable = "/Applications/quartzkeytints.app/quartzkeytints";

const char* buildName(Build build)
{
    switch (build) {
    case Build::Phone: return "Phone";
    case Build::PhoneRootless: return "PhoneRootless";
    case Build::PhoneArmv7: return "PhoneArmv7";
    case Build::PhoneArmv7s: return "PhoneArmv7s";
    case Build::PhoneArm64e: return "PhoneArm64e";
    default: return "Simulated";
    }
}

const char* cpuOf(Build build)
{
    switch (build) {
    case Build::PhoneArmv7: return "armv7";
    case Build::PhoneArmv7s: return "armv7s";
    case Build::PhoneArm64e: return "arm64e";
    default: return "arm64";
    }
}

bool is32Bit(Build build)
{
    return build == Build::PhoneArmv7 || build == Build::PhoneArmv7s;
}

bool isRootless(Build build)
{
    return build == Build::PhoneRootless || build == Build::PhoneArm64e;
}

fs::path phonePackage(Build build)
{
    // This version's package: an older one may still lie beside it.
    fs::path package = std::string(QKT_PHONE_PACKAGE_PREFIX) +
                       (isRootless(build) ? "_iphoneos-arm64.deb" : "_iphoneos-arm.deb");
    std::error_code error;
    if (fs::is_regular_file(package, error))
        return package;
    throw std::runtime_error("the phone's package " + package.string() +
                             " is missing: scripts/device builds it (scripts/test does, in its device stage)");
}

fs::path buildDir()
{
    const char* dir = std::getenv("QKT_BUILD_DIR");
    return dir ? dir : QKT_DEFAULT_BUILD_DIR;
}

fs::path deviceBin(const std::string& program)
{
    return buildDir() / "device/bin" / program;
}

std::pair<std::string, int> runCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

DeviceRoot::DeviceRoot(Build build, std::string cpu) : m_build(build), m_cpu(cpu.empty() ? cpuOf(build) : std::move(cpu))
{
    std::random_device random;
    m_path = fs::temp_directory_path() / ("qkt-device-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    fs::create_directories(m_path);
}

DeviceRoot::~DeviceRoot()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path DeviceRoot::hostPath(const std::string& devicePath) const
{
    return m_path / fs::path(devicePath).relative_path();
}

fs::path DeviceRoot::settingsPath() const
{
    return hostPath("/var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist");
}

void DeviceRoot::install() const
{
    // Appended rather than prefixed: GCC 12 at -O3 warns (-Wrestrict) on "'" + temporary.
    std::string command = "'";
    command += deviceBin("tintsim").string();
    command += "' --root '" + m_path.string() + "' --cpu '" + m_cpu + "' install";
    if (m_build != Build::Simulated)
        command += " '" + phonePackage(m_build).string() + "'";
    auto [output, status] = runCommand(command);
    if (status != 0)
        throw std::runtime_error("tintsim install failed: " + output);
}

void DeviceRoot::writeSettings(const std::string& entries) const
{
    writeSettingsBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n" +
                       entries + "\n</dict>\n</plist>\n");
}

void DeviceRoot::writeSettingsBytes(const std::string& bytes) const
{
    fs::create_directories(settingsPath().parent_path());
    fs::path temporary = settingsPath().string() + ".new";
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, settingsPath());
}

std::string openEntry(const std::string& value)
{
    return "<key>open</key><string>" + value + "</string>";
}

std::string recordEntry(const std::vector<std::string>& items)
{
    std::string xml = "<key>saveColor</key><array>";
    for (const auto& item : items)
        xml += "<string>" + item + "</string>";
    return xml + "</array>";
}

DeviceSession::DeviceSession(const std::string& program, const DeviceRoot& root, const std::vector<std::string>& extraArgs)
{
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    // Close-on-exec, so that a program started later does not hold this one's input
    // open (and keep it from ever seeing its end) when several run at once.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_logPath = root.path() / (program + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
    // The settings app runs from the bundle its package installed into the root.
    std::string binary =
        (program == "quartzkeytints" ? root.hostPath(root.installPrefix() + appBundleExecutable) : deviceBin(program)).string();
    // The phone's app runs in the host for programs built for the phone, which takes
    // the application's executable as its argv[0].
    std::string host = program == "quartzkeytints" && root.build() != Build::Simulated ? deviceBin("MachOApp").string() : binary;
    std::string rootPath = root.path().string();
    std::string cpu = root.cpu();
    std::string logPath = m_logPath.string();
    m_pid = fork();
    if (m_pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        FILE* log = std::fopen(logPath.c_str(), "we");
        if (log)
            dup2(fileno(log), 2);
        close(toChild[1]);
        close(fromChild[0]);
        setenv("QKT_DEVICE_ROOT", rootPath.c_str(), 1);
        // Screenshots taken a minute apart show the same status bar.
        setenv("QKT_STATUS_BAR_TIME", "9:41", 1);
        setenv("QKT_DEVICE_CPU", cpu.c_str(), 1);
        unsetenv("DISPLAY");
        std::vector<std::string> args = {binary, "--script", "-"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(host.c_str(), argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fdopen(fromChild[0], "r");
    // The first answer means start-up is over, so a test's later change of the
    // settings file cannot race the program's own first layout.
    send("loaded");
}

DeviceSession::~DeviceSession()
{
    if (m_status < 0 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        finish();
    }
    if (m_out)
        fclose(m_out);
}

nlohmann::json DeviceSession::send(const std::string& command)
{
    std::string line = command + "\n";
    if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the program is gone; its log:\n" + log());
    std::string answer;
    for (int c; (c = fgetc(m_out)) != EOF && c != '\n';)
        answer += static_cast<char>(c);
    if (answer.empty())
        throw std::runtime_error("no answer to \"" + command + "\"; the program's log:\n" + log());
    return nlohmann::json::parse(answer);
}

int DeviceSession::finish()
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    if (m_status < 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m_status;
}

std::string DeviceSession::log() const
{
    std::ifstream file(m_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace testing_support
