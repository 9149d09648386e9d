#include "RatioReport.h"

#include <objc/runtime.h>

namespace {

struct Target : NSObject {
    long value = 1;
};

__attribute__((noinline)) long readValue(id self, SEL)
{
    return static_cast<Target*>(self)->value;
}

Class targetClass()
{
    static Class cls = [] {
        Class c = objc_registerClass("BenchTarget", objc_getClass("NSObject"), objc_makeInstance<Target>);
        class_addMethod(c, sel_registerName("value"), readValue);
        return c;
    }();
    return cls;
}

void DirectCall(benchmark::State& state)
{
    auto obj = adopt(class_createInstance(targetClass()));
    long (*volatile fn)(id, SEL) = readValue;
    SEL sel = sel_registerName("value");
    for (auto _ : state) {
        id receiver = obj.get();
        benchmark::DoNotOptimize(receiver);
        benchmark::DoNotOptimize(fn(receiver, sel));
    }
}
BENCHMARK(DirectCall);

void CachedSend(benchmark::State& state)
{
    auto obj = adopt(class_createInstance(targetClass()));
    SEL sel = sel_registerName("value");
    msgSend<long>(obj, sel);  // fills the cache
    for (auto _ : state) {
        id receiver = obj.get();
        benchmark::DoNotOptimize(receiver);
        benchmark::DoNotOptimize(msgSend<long>(receiver, sel));
    }
}
BENCHMARK(CachedSend);

}  // namespace

int main(int argc, char** argv)
{
    // A send costs a few nanoseconds: the fastest of many short repetitions of each
    // side is what a quiet machine answers every time.
    return bench::runAndReport(argc, argv, {{"CachedSend", "DirectCall", 1.5, bench::Statistic::fastest}}, {}, 21);
}
