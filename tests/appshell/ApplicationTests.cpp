// UIApplicationMain and the application's life cycle, run in this process over a host
// that the test installs in place of the simulator's.
#include "AppShellTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace appshell;

// Runs UIApplicationMain over host functions supplied by the tests: it calls the host, the host
// calls launch and then changes the shared application's state, and the host's result becomes the
// exit status. The delegates append what they are told to this list, which tests compare in order.
// The list is global because the delegate is created from its class name inside UIApplicationMain,
// so a test has no object to ask. SetUp clears the list and TearDown removes the host, so no test
// sees what another left behind.
std::vector<std::string> events;
bool launchedWithOptions = false;

class RecordingDelegate : public UIResponder {
public:
    // Puts destruction in the same list as the notifications, so an expected list that ends in
    // "released" also checks that the delegate is gone when UIApplicationMain returns.
    ~RecordingDelegate() override { events.push_back("released"); }
};

BOOL Delegate_didFinishLaunching(id, SEL, id application, id options)
{
    launchedWithOptions = options != nullptr;
    // An application other than the shared one adds "elsewhere" to the text, which makes the
    // comparison of the whole list fail.
    events.push_back(application == UIApplication::sharedApplication() ? "didFinishLaunching"
                                                                          : "didFinishLaunching elsewhere");
    return YES;
}

// Takes the name from the selector, so one function can answer all the notifications and still
// record which one arrived.
void Delegate_record(id, SEL sel, id application)
{
    events.push_back(std::string(sel_getName(sel)) +
                     (application == UIApplication::sharedApplication() ? "" : " elsewhere"));
}

// Every notification answered; and one answering only some of them.
void registerDelegates()
{
    // SetUp calls this for each test, but the initialiser of a static local runs once, so the
    // names are not registered again.
    static bool done = [] {
        Class all = objc_registerClass("TestFullDelegate", objc_getClass("UIResponder"),
                                       objc_makeInstance<RecordingDelegate>);
        Class some = objc_registerClass("TestQuietDelegate", objc_getClass("UIResponder"),
                                        objc_makeInstance<RecordingDelegate>);
        class_addMethod(all, SELECTOR("application:didFinishLaunchingWithOptions:"), Delegate_didFinishLaunching);
        for (const char* name : {"applicationWillResignActive:", "applicationDidEnterBackground:",
                                 "applicationWillEnterForeground:", "applicationDidBecomeActive:",
                                 "applicationWillTerminate:"})
            class_addMethod(all, sel_registerName(name), Delegate_record);
        class_addMethod(some, SELECTOR("applicationDidEnterBackground:"), Delegate_record);
        class_addMethod(some, SELECTOR("applicationWillEnterForeground:"), Delegate_record);
        // Adds nothing to UIApplication but a name, by which a test can recognise the principal
        // class it asked for.
        objc_registerClass("TestApplication", objc_getClass("UIApplication"), nullptr);
        return true;
    }();
    (void)done;
}

using Step = void (UIApplication::*)();

class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerDelegates();
        events.clear();
        launchedWithOptions = false;
    }
    // A host may hold references to variables of the test that installed it, so it must not stay
    // for the next one.
    void TearDown() override { UIApplicationSetHost(nullptr); }

    // Runs UIApplicationMain over a host that launches, then takes the steps.
    int run(const char* delegate, const std::vector<Step>& steps, const char* principal = nullptr)
    {
        // Capturing by reference works because UIApplicationMain has finished with the host before
        // run returns.
        UIApplicationSetHost([&](int, char**, const std::function<bool()>& launch) {
            if (!launch())
                return 1;
            hostSawApplication = UIApplication::sharedApplication() != nullptr;
            // The shared application is fetched for each step. It has to outlast terminate, since
            // one case goes on taking steps after it.
            for (Step step : steps)
                (UIApplication::sharedApplication()->*step)();
            // Differs from the 0 and 1 expected elsewhere, so seeing 7 proves that the host's own
            // status came through.
            return 7;
        });
        // argv holds pointers to writable characters, hence an array and not a literal; the null
        // entry ends the list as it does in main.
        char name[] = "test";
        char* argv[] = {name, nullptr};
        return UIApplicationMain(1, argv, principal ? objc_cast<NSString>(string(principal)) : nullptr,
                                 delegate ? objc_cast<NSString>(string(delegate)) : nullptr);
    }
    // Holds the autoreleased class names until the test object is destroyed.
    AutoreleasePool pool;
    bool hostSawApplication = false;
};

struct LifeCycleCase {
    const char* name;
    const char* delegate;
    std::vector<Step> steps;
    std::vector<std::string> events;
    friend void PrintTo(const LifeCycleCase& c, std::ostream* out) { *out << c.name; }
};

// Builds on the Application fixture so that the table of cases uses the same run and the same
// cleaning up as the single tests.
class LifeCycle : public Application, public ::testing::WithParamInterface<LifeCycleCase> {};

constexpr Step resign = &UIApplication::resignActive;
constexpr Step background = &UIApplication::enterBackground;
constexpr Step foreground = &UIApplication::enterForeground;
constexpr Step active = &UIApplication::becomeActive;
constexpr Step terminate = &UIApplication::terminate;

TEST_P(LifeCycle, NotifiesTheDelegateOfEachChangeItAnswers)
{
    EXPECT_EQ(run(GetParam().delegate, GetParam().steps), 7);
    EXPECT_TRUE(hostSawApplication);
    EXPECT_EQ(events, GetParam().events);
    // The shared application exists only while UIApplicationMain runs.
    EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
    EXPECT_FALSE(launchedWithOptions);
}

// With no steps, the launch itself makes the application active and the end of the run terminates
// it. In repeatsChangeNothing the first active is silent because the application is already
// active; then one resign, one background and one foreground are reported, while their repeats and
// the resign in the background are not. It stays inactive after foreground, so no second
// didBecomeActive precedes the end. TestQuietDelegate has no launch method, so its list starts
// with the background step.
INSTANTIATE_TEST_SUITE_P(
    Steps, LifeCycle,
    ::testing::Values(
        LifeCycleCase{"launch",
                      "TestFullDelegate",
                      {},
                      {"didFinishLaunching", "applicationDidBecomeActive:", "applicationWillTerminate:", "released"}},
        LifeCycleCase{"backgroundAndBack",
                      "TestFullDelegate",
                      {resign, background, foreground, active},
                      {"didFinishLaunching", "applicationDidBecomeActive:", "applicationWillResignActive:",
                       "applicationDidEnterBackground:", "applicationWillEnterForeground:",
                       "applicationDidBecomeActive:", "applicationWillTerminate:", "released"}},
        LifeCycleCase{"repeatsChangeNothing",
                      "TestFullDelegate",
                      {active, resign, resign, background, background, resign, foreground, foreground},
                      {"didFinishLaunching", "applicationDidBecomeActive:", "applicationWillResignActive:",
                       "applicationDidEnterBackground:", "applicationWillEnterForeground:",
                       "applicationWillTerminate:", "released"}},
        LifeCycleCase{"outOfOrderStepsChangeNothing",
                      "TestFullDelegate",
                      {foreground, background},
                      {"didFinishLaunching", "applicationDidBecomeActive:", "applicationWillTerminate:", "released"}},
        LifeCycleCase{"nothingAfterTerminating",
                      "TestFullDelegate",
                      {terminate, resign, background, terminate},
                      {"didFinishLaunching", "applicationDidBecomeActive:", "applicationWillTerminate:", "released"}},
        LifeCycleCase{"onlyWhatTheDelegateAnswers",
                      "TestQuietDelegate",
                      {resign, background, foreground, active},
                      {"applicationDidEnterBackground:", "applicationWillEnterForeground:", "released"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks for the runtime's complaint about a selector that the delegate does not answer; its
// absence shows that the application checks before it sends.
TEST_F(Application, UnansweredNotificationsAreNotSent)
{
    ::testing::internal::CaptureStderr();
    run("TestQuietDelegate", {resign, background, foreground, active});
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("unrecognized"), std::string::npos);
}

TEST_F(Application, PrincipalClassAndDelegateComeFromTheirNames)
{
    // Has its own host because these facts can be checked only while the application exists.
    // Status 2 marks a wrong answer, as opposed to 1 for a failed launch.
    UIApplicationSetHost([](int, char**, const std::function<bool()>& launch) {
        if (!launch())
            return 1;
        UIApplication* app = UIApplication::sharedApplication();
        id shared = msgSend<id>(objc_getClass("UIApplication"), SELECTOR("sharedApplication"));
        bool ok = shared == app && object_getClass(app) == objc_getClass("TestApplication") &&
                  object_getClass(msgSend<id>(app, SELECTOR("delegate"))) == objc_getClass("TestFullDelegate") &&
                  msgSend<NSInteger>(app, SELECTOR("applicationState")) == UIApplicationStateActive;
        return ok ? 0 : 2;
    });
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(UIApplicationMain(1, argv, objc_cast<NSString>(string("TestApplication")),
                                objc_cast<NSString>(string("TestFullDelegate"))),
              0);
}

TEST_F(Application, MissingOrWrongClassesEndWithStatusOne)
{
    struct Row {
        const char* principal;
        const char* delegate;
    };
    // The rows are a delegate name with no class, an application name with no class, and a
    // principal class that exists but is not a UIApplication.
    for (Row row : {Row{nullptr, "NoSuchDelegate"}, Row{"NoSuchApplication", "TestFullDelegate"},
                    Row{"TestFullDelegate", "TestFullDelegate"}}) {
        events.clear();
        EXPECT_EQ(run(row.delegate, {}, row.principal), 1) << row.principal << " " << row.delegate;
        // Even "released" is absent, so no delegate was created and then thrown away.
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(UIApplication::sharedApplication(), nullptr);
    }
}

// A null delegate name is allowed, unlike a name that matches no class: the steps run and the
// host's status is returned.
TEST_F(Application, RunsWithoutADelegate)
{
    EXPECT_EQ(run(nullptr, {resign, background}), 7);
    EXPECT_TRUE(hostSawApplication);
    EXPECT_EQ(msgSend<id>(objc_getClass("UIApplication"), SELECTOR("sharedApplication")), nullptr);
}

TEST_F(Application, SecondMainWhileOneRunsFails)
{
    // Starts at a value that neither outcome gives, so a host that was never called cannot pass
    // for a refused second main.
    int inner = -1;
    UIApplicationSetHost([&](int argc, char** argv, const std::function<bool()>& launch) {
        // The first application has to exist before the nested call, or there would be nothing for
        // it to clash with.
        launch();
        inner = UIApplicationMain(argc, argv, nullptr, nullptr);
        return 0;
    });
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(UIApplicationMain(1, argv, nullptr, objc_cast<NSString>(string("TestFullDelegate"))), 0);
    EXPECT_EQ(inner, 1);
}

TEST_F(Application, HostThatThrowsEndsWithStatusOne)
{
    // The body has no return statement, so the result type must be written out; it would otherwise
    // be deduced as void.
    UIApplicationSetHost([](int, char**, const std::function<bool()>& launch) -> int {
        launch();
        throw std::runtime_error("display lost");
    });
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(UIApplicationMain(1, argv, nullptr, objc_cast<NSString>(string("TestFullDelegate"))), 1);
    // The delegate is destroyed although the host was left by an exception.
    EXPECT_EQ(events.back(), "released");
}

TEST_F(Application, WithoutAHostLaunchesAndEndsAtOnce)
{
    // States the condition under test instead of relying on an earlier TearDown.
    UIApplicationSetHost(nullptr);
    char name[] = "test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(UIApplicationMain(1, argv, nullptr, objc_cast<NSString>(string("TestFullDelegate"))), 0);
    // The order is the same as for a host that launches and takes no steps.
    EXPECT_EQ(events, (std::vector<std::string>{"didFinishLaunching", "applicationDidBecomeActive:",
                                                "applicationWillTerminate:", "released"}));
}

}  // namespace
