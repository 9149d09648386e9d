// 32-bit ARM fixture in C++: a static object with a constructor and a destructor, and a
// function-local one, as ordinary C++ has them.
struct Counter {
    Counter() { ++alive; }
    ~Counter() { --alive; }
    static int alive;
    int value = 42;
};
int Counter::alive = 0;

static Counter global;

extern "C" int aliveCounters() { return Counter::alive; }
extern "C" int globalValue() { return global.value; }
extern "C" int localValue()
{
    static Counter local;
    return local.value;
}
