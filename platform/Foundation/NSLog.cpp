#include <Foundation/NSBundle.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>

void NSLog(std::string_view message)
{
    try {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[64];
        std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::snprintf(stamp + n, sizeof stamp - n, ".%03d ", static_cast<int>(now.tv_usec / 1000));
        std::string line = stamp;
        line += NSProcessName();
        line += '[' + std::to_string(getpid()) + ':' + std::to_string(syscall(SYS_gettid)) + "] ";
        line += message;
        line += '\n';
        // One write, so that lines from several threads or processes never interleave;
        // only a write cut short goes on with the rest.
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    } catch (...) {
    }
}

namespace {

template <typename T>
void appendFormatted(std::string& out, const std::string& spec, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(large.data(), large.size(), spec.c_str(), value);
    out.append(large.data(), static_cast<std::size_t>(n));
}

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::string NSFormatText(id format, va_list args)
{
    auto* formatString = objc_cast<NSString>(format);
    if (!formatString)
        return "(null)";
    std::string_view text = formatString->value;
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    while (i < text.size()) {
        std::size_t percent = text.find('%', i);
        out.append(text.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
        if (percent == std::string_view::npos)
            break;
        std::size_t start = percent;
        i = percent + 1;
        std::string spec = "%";
        while (isFlag(at(i)))
            spec += text[i++];
        // A width or precision of `*` is taken from the arguments, in order.
        auto number = [&] {
            if (at(i) == '*') {
                i++;
                spec += std::to_string(va_arg(args, int));
                return;
            }
            while (isDigit(at(i)))
                spec += text[i++];
        };
        number();
        if (at(i) == '.') {
            spec += text[i++];
            number();
        }
        enum class Length { none, hh, h, l, ll, L, z, t, j } length = Length::none;
        std::string lengthText;
        if (at(i) == 'h' && at(i + 1) == 'h') {
            length = Length::hh, lengthText = "hh", i += 2;
        } else if (at(i) == 'h') {
            length = Length::h, lengthText = "h", i++;
        } else if (at(i) == 'l' && at(i + 1) == 'l') {
            length = Length::ll, lengthText = "ll", i += 2;
        } else if (at(i) == 'l') {
            length = Length::l, lengthText = "l", i++;
        } else if (at(i) == 'q') {
            length = Length::ll, lengthText = "ll", i++;
        } else if (at(i) == 'L') {
            length = Length::L, lengthText = "L", i++;
        } else if (at(i) == 'z') {
            length = Length::z, lengthText = "z", i++;
        } else if (at(i) == 't') {
            length = Length::t, lengthText = "t", i++;
        } else if (at(i) == 'j') {
            length = Length::j, lengthText = "j", i++;
        }
        char conversion = at(i);
        if (conversion == '\0') {
            out.append(text.substr(start));  // a lone % at the end stands as written
            break;
        }
        i++;
        switch (conversion) {
        case '%':
            out += '%';
            break;
        case '@': {
            id obj = va_arg(args, id);
            spec += 's';
            appendFormatted(out, spec, obj ? NSDescription(obj).c_str() : "(null)");
            break;
        }
        case 'd':
        case 'i':
            spec += lengthText + conversion;
            switch (length) {
            case Length::l:
                appendFormatted(out, spec, va_arg(args, long));
                break;
            case Length::ll:
                appendFormatted(out, spec, va_arg(args, long long));
                break;
            case Length::z:
            case Length::t:
                appendFormatted(out, spec, va_arg(args, std::ptrdiff_t));
                break;
            case Length::j:
                appendFormatted(out, spec, va_arg(args, std::intmax_t));
                break;
            default:
                appendFormatted(out, spec, va_arg(args, int));
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            spec += lengthText + conversion;
            switch (length) {
            case Length::l:
                appendFormatted(out, spec, va_arg(args, unsigned long));
                break;
            case Length::ll:
                appendFormatted(out, spec, va_arg(args, unsigned long long));
                break;
            case Length::z:
            case Length::t:
                appendFormatted(out, spec, va_arg(args, std::size_t));
                break;
            case Length::j:
                appendFormatted(out, spec, va_arg(args, std::uintmax_t));
                break;
            default:
                appendFormatted(out, spec, va_arg(args, unsigned int));
            }
            break;
        case 'c':
            spec += 'c';
            appendFormatted(out, spec, va_arg(args, int));
            break;
        case 's': {
            const char* string = va_arg(args, const char*);
            spec += 's';
            appendFormatted(out, spec, string ? string : "(null)");
            break;
        }
        case 'p':
            spec += 'p';
            appendFormatted(out, spec, va_arg(args, void*));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == Length::L) {
                spec += 'L';
                spec += conversion;
                appendFormatted(out, spec, va_arg(args, long double));
            } else {
                spec += conversion;
                appendFormatted(out, spec, va_arg(args, double));
            }
            break;
        default:
            // Not a conversion: the text stands as written and takes no argument.
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

void NSLogv(id format, va_list args)
{
    std::string message;
    try {
        message = NSFormatText(format, args);
    } catch (...) {
        return;
    }
    NSLog(std::string_view(message));
}

void NSLog(id format, ...)
{
    va_list args;
    va_start(args, format);
    NSLogv(format, args);
    va_end(args);
}
