// Start-up's context thread: when the context builder aborts, the process writes one line to
// standard error and exits with code 101 (start-up calls it before the host, so no window exists).
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "lib/context.h"

namespace {

TEST(StartUp, AnAbortingContextBuilderEndsTheProcessWithCode101AndOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string thrown;
        std::string line;
    };
    const Case cases[] = {
        {"the stored asset table is unreadable", "the stored asset table is unreadable"},
        // Line breaks in the failure's text do not break the line.
        {"first\nsecond\r\nthird", "first second  third"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(parlova::context_from_thread([&]() -> parlova::host::Context {
                        throw std::runtime_error(c.thrown);
                    }),
                    ::testing::ExitedWithCode(101),
                    "^thread 'build-context' panicked: the generated context panicked during creation: " +
                        c.line + "\n$")
            << c.thrown;
    }
}

TEST(StartUp, TheContextIsBuiltOnTheNamedThreadWithAnEightMebibyteStack) {
    std::string name;
    std::size_t stack = 0;
    auto context = parlova::context_from_thread([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        parlova::host::Context c;
        c.acl.window = "main";
        return c;
    });
    EXPECT_EQ(name, "build-context");
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.acl.window, "main");
}

}  // namespace
