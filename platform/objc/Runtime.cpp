#include <objc/runtime.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

// The address of this record is the selector's identity: lookups compare pointers, and text is
// compared only when a name is interned.
struct objc_selector {
    std::string name;
};

struct objc_class::Method {
    SEL sel;
    IMP imp;
    std::optional<std::string> types;
    std::optional<std::string> types32;  // on 32-bit processors, when its definition gave them
};

struct objc_ivar {
    std::string name;
    std::string types;
    // Lets ivarAddress check that an object's class descends from the one whose layout `offset`
    // belongs to.
    Class owner;
    std::size_t offset;  // into the instance's storage, not the object
    std::size_t size;
};

NSObject::~NSObject()
{
    // free accepts null, so objects without instance variables need no test. The storage must come
    // from the malloc family, as class_createInstance's calloc does.
    std::free(ivarStorage);
}

namespace {

// With mask 0 and one null entry, a probe in lookUp lands on index 0, finds it free and takes the
// slow path, so lookUp needs no null check. It is static and shared by all classes, hence must
// stay empty and is not put among the retired caches.
objc_class::Cache emptyCache{0, 0, {{nullptr, nullptr, nullptr}}};

struct Runtime {
    std::mutex lock;
    // Keys are views into each record's own `name`. The records live on the heap, so a rehash does
    // not move the text under its key.
    std::unordered_map<std::string_view, std::unique_ptr<objc_selector>> selectors;
    std::unordered_map<std::string_view, Class> classes;
    // Also holds pairs that are allocated but not yet registered, so a flush reaches them even
    // though `classes` does not list them.
    std::vector<Class> allClasses;  // metaclasses included
    // Caches replaced while another thread may still be reading them; kept for the
    // life of the process, which bounds them by the number of method changes.
    std::vector<void*> retiredCaches;
    bool tracing = false;
    std::vector<MethodChange> trace;
};

Runtime& runtime()
{
    static Runtime* instance = new Runtime;  // never destroyed: sends may run during exit
    return *instance;
}

objc_class::Method* findOwnMethodLocked(Class cls, SEL sel)
{
    for (auto* method : cls->methods)
        if (method->sel == sel)
            return method;
    return nullptr;
}

// The nearest definition wins, which is what makes a subclass's method override an inherited one.
// A null class gives none, and objc_hookMessage relies on that for a root class.
objc_class::Method* findMethodLocked(Class cls, SEL sel)
{
    for (Class c = cls; c; c = c->superclass)
        if (auto* method = findOwnMethodLocked(c, sel))
            return method;
    return nullptr;
}

void retireCacheLocked(Runtime& rt, const objc_class::Cache* cache)
{
    if (cache != &emptyCache)
        rt.retiredCaches.push_back(const_cast<objc_class::Cache*>(cache));
}

// Every class is flushed, not just the changed one, because a subclass caches inherited methods in
// its own table. A send that loaded the old table just before the swap may still run the old
// implementation.
void flushCachesLocked(Runtime& rt)
{
    for (Class cls : rt.allClasses)
        retireCacheLocked(rt, cls->cache.exchange(&emptyCache, std::memory_order_acq_rel));
}

objc_class::Cache* allocateCache(std::uint32_t capacity)
{
    // The struct already contains one entry, so a capacity of 8 adds room for 7 more. Zeroing the
    // memory matters as much as the size: a null `sel` marks a free slot.
    std::size_t bytes = sizeof(objc_class::Cache) + (capacity - 1) * sizeof(objc_class::Cache::Entry);
    void* memory = ::operator new(bytes);
    std::memset(memory, 0, bytes);
    auto* cache = static_cast<objc_class::Cache*>(memory);
    cache->mask = capacity - 1;
    cache->used = 0;
    return cache;
}

// Needs at least one free slot, or the probe never ends. The hash and step must stay identical to
// those in lookUp, or stored entries would not be found. With mask 7, a selector at 0x1050 gives
// 0x105 and starts at slot 5; if that is taken it tries 6, 7, then 0.
void insertEntry(objc_class::Cache* cache, const objc_class::Cache::Entry& entry)
{
    std::uint32_t i = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry.sel) >> 4) & cache->mask;
    while (cache->entries[i].sel)
        i = (i + 1) & cache->mask;
    cache->entries[i] = entry;
    cache->used++;
}

// Builds a complete copy with the new entry even when the capacity stays the same, since other
// threads may be probing the old table. From the empty cache, capacity 1 doubles to 2 and is then
// raised to 8. Three used slots of 8 accept a fourth at that size; a fifth entry needs 10 > 8 and
// moves to 16.
void cacheLocked(Runtime& rt, Class cls, const objc_class::Cache::Entry& entry)
{
    const objc_class::Cache* old = cls->cache.load(std::memory_order_relaxed);
    std::uint32_t capacity = old->mask + 1;
    // Keep the table at most half full so that probes stay short.
    while ((old->used + 1) * 2 > capacity)
        capacity *= 2;
    if (capacity < 8)
        capacity = 8;
    objc_class::Cache* cache = allocateCache(capacity);
    for (std::uint32_t i = 0; i <= old->mask; i++)
        if (old->entries[i].sel)
            insertEntry(cache, old->entries[i]);
    insertEntry(cache, entry);
    // Pairs with the acquire load in lookUp: a thread that sees the new pointer also sees the
    // filled entries. It must therefore come after the last insertEntry.
    cls->cache.store(cache, std::memory_order_release);
    retireCacheLocked(rt, old);
}

std::optional<std::string> text(const char* types)
{
    return types ? std::optional<std::string>(types) : std::nullopt;
}

void traceLocked(Runtime& rt, const char* op, Class cls, SEL sel, const char* types)
{
    if (!rt.tracing)
        return;
    rt.trace.push_back({op, cls->name, sel->name, text(types)});
}

objc_class::Method* addMethodLocked(Class cls, SEL sel, IMP imp, const char* types, const char* types32)
{
    auto* method = new objc_class::Method{sel, imp, text(types), text(types32)};
    cls->methods.push_back(method);
    return method;
}

Class makeClass(const char* name, Class superclass, Class isa, bool meta)
{
    auto* cls = new objc_class;
    cls->name = name;
    cls->superclass = superclass;
    cls->isa = isa;
    cls->isMetaclass = meta;
    return cls;
}

}  // namespace

objc_class::objc_class() : cache(&emptyCache)
{
    // Lets class objects pass through retain, release, autorelease and weak storage without being
    // counted or destroyed.
    immortal = true;
}

objc_class::~objc_class() = default;

SEL sel_registerName(std::string_view name)
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto it = rt.selectors.find(name);
    if (it != rt.selectors.end())
        return it->second.get();
    auto sel = std::make_unique<objc_selector>(objc_selector{std::string(name)});
    // The key must view the record's own string, as the caller's `name` may be gone after the
    // call. Moving the unique_ptr into the map leaves the record, and so this view, in place.
    std::string_view key = sel->name;
    return rt.selectors.emplace(key, std::move(sel)).first->second.get();
}

const char* sel_getName(SEL sel)
{
    return sel ? sel->name.c_str() : "<null selector>";
}

Class objc_getClass(const char* name)
{
    if (!name)
        return nullptr;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto it = rt.classes.find(name);
    return it == rt.classes.end() ? nullptr : it->second;
}

namespace {

// Builds and links a class with its metaclass but does not enter the name in `classes`; that is
// left to the callers, which register at once or later.
Class makeClassPairLocked(Runtime& rt, const char* name, Class superclass, InstanceFactory factory)
{
    // The root metaclass is its own isa and inherits from the root class, so that
    // class objects answer the root's instance methods too.
    Class rootMeta = nullptr;
    if (superclass) {
        rootMeta = superclass->isa;
        // Climbs until the next superclass is an ordinary class. For a superclass B under root A,
        // the walk goes from B's metaclass to A's metaclass and stops there, because that one's
        // superclass is A itself.
        while (rootMeta->superclass && rootMeta->superclass->isMetaclass)
            rootMeta = rootMeta->superclass;
    }
    // The metaclass inherits from the superclass's metaclass, so class methods are inherited along
    // a chain parallel to the instance methods.
    Class meta = makeClass(name, superclass ? superclass->isa : nullptr, rootMeta, true);
    Class cls = makeClass(name, superclass, meta, false);
    // A root pair refers to itself in a circle, so these links can only be set once both halves
    // exist.
    if (!superclass) {
        meta->isa = meta;
        meta->superclass = cls;
    }
    cls->factory = factory ? factory : (superclass ? superclass->factory : nullptr);
    // Starting from the superclass's size places new variables after the inherited ones, so an
    // inherited offset is valid in subclass instances too.
    cls->ivarSize = superclass ? superclass->ivarSize : 0;
    rt.allClasses.push_back(cls);
    rt.allClasses.push_back(meta);
    return cls;
}

// A null superclass is allowed and makes a root class. An unregistered one is refused because
// class_addIvar could still enlarge it after the subclass had copied its size.
bool validNewClassLocked(Runtime& rt, const char* name, Class superclass)
{
    return name && *name && !(superclass && (superclass->isMetaclass || !superclass->registered)) &&
           !rt.classes.contains(name);
}

}  // namespace

Class objc_registerClass(const char* name, Class superclass, InstanceFactory factory)
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (!validNewClassLocked(rt, name, superclass))
        return nullptr;
    Class cls = makeClassPairLocked(rt, name, superclass, factory);
    // The map stores only a view, so the key has to come from the class's own name and not from
    // the argument.
    rt.classes.emplace(cls->name, cls);
    return cls;
}

Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extraBytes)
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (extraBytes != 0 || !validNewClassLocked(rt, name, superclass))
        return nullptr;
    Class cls = makeClassPairLocked(rt, name, superclass, nullptr);
    // makeClass leaves both halves marked as registered, so both flags are cleared before the lock
    // is released. The name is not reserved meanwhile: of two pairs allocated under one name, the
    // first to register gets it.
    cls->registered = false;
    cls->isa->registered = false;
    return cls;
}

bool class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t alignment, const char* types)
{
    if (!cls || cls->isMetaclass || !name || !*name || size == 0 || size > 64 || alignment > 4)
        return false;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (cls->registered)
        return false;
    // Superclasses are searched as well, since class_getInstanceVariable looks up by name from the
    // class upwards and a repeated name would hide the inherited variable.
    for (Class c = cls; c; c = c->superclass)
        for (objc_ivar* ivar : c->ivars)
            if (ivar->name == name)
                return false;
    std::size_t align = std::size_t(1) << alignment;
    // Rounds the current size up to the alignment, which must be a power of two for the mask to
    // work. With 9 bytes used and `alignment` 3, align is 8 and the offset is (9 + 7) & ~7 = 16;
    // an 8-byte variable then brings ivarSize to 24.
    std::size_t offset = (cls->ivarSize + align - 1) & ~(align - 1);
    cls->ivars.push_back(new objc_ivar{name, types ? types : "", cls, offset, size});
    cls->ivarSize = offset + size;
    return true;
}

void objc_registerClassPair(Class cls)
{
    if (!cls || cls->isMetaclass)
        return;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (cls->registered || rt.classes.contains(cls->name))
        return;
    // From here the layout is frozen, because class_addIvar refuses registered classes, and the
    // class may make instances and be subclassed.
    cls->registered = true;
    cls->isa->registered = true;
    rt.classes.emplace(cls->name, cls);
}

Ivar class_getInstanceVariable(Class cls, const char* name)
{
    if (!cls || !name)
        return nullptr;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    for (Class c = cls; c; c = c->superclass)
        for (objc_ivar* ivar : c->ivars)
            if (ivar->name == name)
                return ivar;
    return nullptr;
}

const char* ivar_getName(Ivar ivar)
{
    return ivar ? ivar->name.c_str() : nullptr;
}

const char* ivar_getTypeEncoding(Ivar ivar)
{
    return ivar ? ivar->types.c_str() : nullptr;
}

namespace {

// Where the variable lives in the object, or none when the object's class lacks it
// or it is not pointer-sized.
unsigned char* ivarAddress(id obj, Ivar ivar)
{
    // Both accessors copy exactly sizeof(id) bytes, so other sizes are refused. The subclass test
    // ensures that the offset lies within this object's layout, as a subclass's storage begins
    // with its superclass's variables.
    if (!obj || !ivar || ivar->size != sizeof(id) || !obj->ivarStorage || !class_isSubclassOf(obj->isa, ivar->owner))
        return nullptr;
    return obj->ivarStorage + ivar->offset;
}

}  // namespace

id object_getIvar(id obj, Ivar ivar)
{
    unsigned char* address = ivarAddress(obj, ivar);
    if (!address)
        return nullptr;
    id value;
    // The storage is raw bytes and a variable may have been added with a smaller alignment than a
    // pointer's, so the value is copied and not read through an id*.
    std::memcpy(&value, address, sizeof value);
    return value;
}

void object_setIvar(id obj, Ivar ivar, id value)
{
    if (unsigned char* address = ivarAddress(obj, ivar))
        std::memcpy(address, &value, sizeof value);
}

Method class_getInstanceMethod(Class cls, SEL sel)
{
    if (!cls || !sel)
        return nullptr;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    return findMethodLocked(cls, sel);
}

// Class methods are the metaclass's instance methods. The metaclass chain ends in the root class,
// so a root instance method can be found here too.
Method class_getClassMethod(Class cls, SEL sel)
{
    return cls ? class_getInstanceMethod(cls->isa, sel) : nullptr;
}

const char* method_getTypeEncoding(Method method)
{
    return method && method->types ? method->types->c_str() : nullptr;
}

const char* method_getTypeEncoding32(Method method)
{
    return method && method->types32 ? method->types32->c_str() : nullptr;
}

IMP method_getImplementation(Method method)
{
    if (!method)
        return nullptr;
    // `imp` can be swapped by class_replaceMethod or objc_hookMessage on another thread, so
    // reading it takes the lock; the selector and encoding do not change after creation.
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    return method->imp;
}

SEL method_getName(Method method)
{
    return method ? method->sel : nullptr;
}

const char* class_getName(Class cls)
{
    return cls ? cls->name.c_str() : "nil";
}

Class class_getSuperclass(Class cls)
{
    return cls ? cls->superclass : nullptr;
}

Class object_getClass(id obj)
{
    return obj ? obj->isa : nullptr;
}

// The walk follows metaclasses as well: a class object's isa chain passes the root metaclass and
// reaches the root class, so object_isKindOfClass holds for a class object and the root class.
bool class_isSubclassOf(Class cls, Class ancestor)
{
    if (!ancestor)
        return false;
    for (Class c = cls; c; c = c->superclass)
        if (c == ancestor)
            return true;
    return false;
}

bool object_isKindOfClass(id obj, Class cls)
{
    return obj && class_isSubclassOf(obj->isa, cls);
}

bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types, const char* types32)
{
    if (!cls || !sel || !imp)
        return false;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (findOwnMethodLocked(cls, sel))
        return false;
    addMethodLocked(cls, sel, imp, types, types32);
    flushCachesLocked(rt);
    traceLocked(rt, "add", cls, sel, types);
    return true;
}

IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types, const char* types32)
{
    if (!cls || !sel || !imp)
        return nullptr;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    IMP old = nullptr;
    if (auto* method = findOwnMethodLocked(cls, sel)) {
        old = method->imp;
        method->imp = imp;
    } else {
        addMethodLocked(cls, sel, imp, types, types32);
    }
    flushCachesLocked(rt);
    traceLocked(rt, "replace", cls, sel, types);
    return old;
}

bool objc_hookMessage(Class cls, SEL sel, IMP imp, IMP* original)
{
    if (!cls || !sel || !imp)
        return false;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto* own = findOwnMethodLocked(cls, sel);
    auto* inherited = own ? nullptr : findMethodLocked(cls->superclass, sel);
    if (!own && !inherited) {
        if (original)
            *original = nullptr;
        return false;
    }
    // The slot is filled before the replacement can be reached by any send.
    if (original)
        *original = own ? own->imp : inherited->imp;
    std::atomic_thread_fence(std::memory_order_release);
    if (own)
        own->imp = imp;
    else
        addMethodLocked(cls, sel, imp, inherited->types ? inherited->types->c_str() : nullptr,
                        inherited->types32 ? inherited->types32->c_str() : nullptr);
    flushCachesLocked(rt);
    traceLocked(rt, "replace", cls, sel, nullptr);
    return true;
}

// Reads the method tables directly and leaves the cache alone, unlike objc_lookUpSlow.
IMP class_getMethodImplementation(Class cls, SEL sel)
{
    if (!cls || !sel)
        return nullptr;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto* method = findMethodLocked(cls, sel);
    return method ? method->imp : nullptr;
}

bool class_respondsToSelector(Class cls, SEL sel)
{
    return class_getMethodImplementation(cls, sel) != nullptr;
}

std::optional<std::string> class_getMethodTypes(Class cls, SEL sel)
{
    if (!cls || !sel)
        return std::nullopt;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto* method = findMethodLocked(cls, sel);
    return method ? method->types : std::nullopt;
}

std::vector<MethodDescription> class_copyMethodList(Class cls)
{
    std::vector<MethodDescription> list;
    if (!cls)
        return list;
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    for (auto* method : cls->methods)
        list.push_back({method->sel, method->types, method->imp});
    return list;
}

namespace {
// Atomic because imp_getImageName reads it without taking the runtime lock.
std::atomic<std::string (*)(IMP)> imageNameResolver{nullptr};
}  // namespace

void objc_setImageNameResolver(std::string (*resolver)(IMP imp))
{
    imageNameResolver.store(resolver, std::memory_order_release);
}

std::string imp_getImageName(IMP imp)
{
    if (auto resolver = imageNameResolver.load(std::memory_order_acquire); resolver && imp)
        if (std::string name = resolver(imp); !name.empty())
            return name;
    Dl_info info{};
    if (!imp || !dladdr(reinterpret_cast<void*>(imp), &info) || !info.dli_fname)
        return {};
    std::string_view path = info.dli_fname;
    // A library loaded through the descriptor that holds it open (the injection
    // loader's) is named by the file the descriptor holds.
    char target[PATH_MAX];
    if (path.starts_with("/proc/self/fd/"))
        if (ssize_t n = ::readlink(info.dli_fname, target, sizeof target); n > 0 && n < static_cast<ssize_t>(sizeof target))
            path = std::string_view(target, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void objc_startTrace()
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    rt.tracing = true;
}

std::vector<MethodChange> objc_copyTrace()
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    return rt.trace;
}

id class_createInstance(Class cls)
{
    if (!cls || cls->isMetaclass || !cls->registered || !cls->factory)
        return nullptr;
    id obj = cls->factory(cls);
    // The factory knows only the C++ type, so storage is attached here, sized by the class
    // actually asked for. calloc supplies the zeroed variables.
    if (obj && cls->ivarSize && !obj->ivarStorage) {
        obj->ivarStorage = static_cast<unsigned char*>(std::calloc(1, cls->ivarSize));
        if (!obj->ivarStorage) {
            // Destroys the half-made object directly, so no `dealloc` method runs on an instance
            // that lacks its variables.
            objc_rootDealloc(obj);
            throw std::bad_alloc();
        }
    }
    return obj;
}

id objc_retain(id obj)
{
    // Relaxed order is enough because the caller must already hold a reference, so the count
    // cannot reach zero meanwhile. Code that has only a weak location must use
    // objc_loadWeakRetained.
    if (obj && !obj->immortal)
        obj->referenceCount.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

namespace {

// Half of the minimum leaves room on both sides: with a 64-bit long it is -2^62, so retains during
// dealloc do not bring the count up to zero and extra releases do not wrap it.
constexpr long deallocatingCount = std::numeric_limits<long>::min() / 2;

struct WeakTable {
    std::mutex lock;
    // Maps an object to the locations that now hold it. Immortal objects are not entered, as they
    // never go away. The lock also guards the contents of the registered locations.
    std::unordered_map<id, std::vector<id*>> locations;
};

WeakTable& weakTable()
{
    static WeakTable* table = new WeakTable;
    return *table;
}

// Uses the location's current value as the key, so it must run before the location is overwritten.
// Finding no entry is normal when that value is an immortal object.
void unregisterWeakLocked(WeakTable& table, id* location)
{
    auto it = table.locations.find(*location);
    if (it == table.locations.end())
        return;
    std::erase(it->second, location);
    if (it->second.empty())
        table.locations.erase(it);
}

}  // namespace

id objc_storeWeak(id* location, id obj)
{
    if (!location)
        return obj;
    WeakTable& table = weakTable();
    std::lock_guard guard(table.lock);
    // Comes before the check on the new object, so the old registration is dropped even when the
    // new object is refused.
    if (*location)
        unregisterWeakLocked(table, location);
    // An object already being destroyed is not referenced: the location reads none.
    if (obj && !obj->immortal && obj->referenceCount.load(std::memory_order_acquire) <= 0) {
        *location = nullptr;
        return nullptr;
    }
    *location = obj;
    if (obj && !obj->immortal) {
        // Stays set once set, even after the last weak reference is gone. It spares
        // objc_rootDealloc the table lock for objects that were never weakly referenced.
        obj->weaklyReferenced.store(true, std::memory_order_relaxed);
        table.locations[obj].push_back(location);
    }
    return obj;
}

// The location may hold leftover bytes, which objc_storeWeak would take for an earlier object to
// unregister, so it is cleared first.
id objc_initWeak(id* location, id obj)
{
    if (!location)
        return obj;
    *location = nullptr;
    return objc_storeWeak(location, obj);
}

void objc_destroyWeak(id* location)
{
    objc_storeWeak(location, nullptr);
}

id objc_loadWeakRetained(id* location)
{
    if (!location)
        return nullptr;
    WeakTable& table = weakTable();
    // objc_rootDealloc needs this lock before it clears the locations and deletes the object, so
    // the object read here cannot be freed while its count is examined.
    std::lock_guard guard(table.lock);
    id obj = *location;
    if (!obj)
        return nullptr;
    if (obj->immortal)
        return obj;
    // An object whose count already reached zero is being destroyed: it reads none.
    long count = obj->referenceCount.load(std::memory_order_relaxed);
    // A plain increment could revive an object at zero. If the count read is 1 and another thread
    // releases it, the exchange fails, reloads `count` as 0 and the loop ends with none.
    while (count > 0)
        if (obj->referenceCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return obj;
    return nullptr;
}

Ref<NSObject> objc_loadWeak(id* location)
{
    return Ref<NSObject>::adopt(objc_loadWeakRetained(location));
}

void objc_release(id obj)
{
    if (!obj || obj->immortal)
        return;
    // The last reference, and no weak one: no other thread can reach the object to
    // retain it, so it goes without an atomic decrement (the acquire loads see all
    // that the threads which let their references go did with it).
    bool last = obj->referenceCount.load(std::memory_order_acquire) == 1 &&
                !obj->weaklyReferenced.load(std::memory_order_acquire);
    if (!last && obj->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // From here on the count stays far below zero, so that a dealloc that retains
    // and releases its object does not start another one, and weak loads read none.
    obj->referenceCount.store(deallocatingCount, std::memory_order_relaxed);
    static const SEL deallocSel = sel_registerName("dealloc");
    const char* types = nullptr;
    IMP imp = obj->isa ? objc::detail::lookUp(obj->isa, deallocSel, &types) : nullptr;
    if (imp)
        reinterpret_cast<void (*)(id, SEL)>(imp)(obj, deallocSel);
    else
        objc_rootDealloc(obj);
}

void objc_rootDealloc(id obj)
{
    if (!obj || obj->immortal)
        return;
    // Locations are cleared before the delete and under the lock, so a weak load sees either null
    // or an object that is still allocated and whose count refuses it.
    if (obj->weaklyReferenced.load(std::memory_order_acquire)) {
        WeakTable& table = weakTable();
        std::lock_guard guard(table.lock);
        if (auto it = table.locations.find(obj); it != table.locations.end()) {
            for (id* location : it->second)
                *location = nullptr;
            table.locations.erase(it);
        }
    }
    delete obj;
}

namespace {

// The objects of every pool of this thread, innermost last; a pool is the tail that
// starts at its token.
thread_local std::vector<id> autoreleased;

}  // namespace

// Takes over the caller's reference without retaining, so the count is unchanged until the pool is
// popped.
id objc_autorelease(id obj)
{
    if (obj && !obj->immortal)
        autoreleased.push_back(obj);
    return obj;
}

// The token is the current depth. If an outer pool starts at 0 and receives two objects, an inner
// one gets token 2; popping 2 releases only what came later, while popping 0 drains both.
std::size_t objc_autoreleasePoolPush()
{
    return autoreleased.size();
}

void objc_autoreleasePoolPop(std::size_t token)
{
    // Releasing may autorelease more objects (a dealloc that describes itself, say),
    // so drain until the pool is empty.
    while (autoreleased.size() > token) {
        id obj = autoreleased.back();
        // Removed before the release, because a dealloc may push further objects; popping
        // afterwards would drop one of those and leave the released pointer in the list.
        autoreleased.pop_back();
        objc_release(obj);
    }
}

// Caches the answer in `cls` even when a superclass defines the method, so that later sends need
// no walk. Misses are not cached, so a selector that nothing answers comes here on each send.
// `cls` must not be null.
IMP objc_lookUpSlow(Class cls, SEL sel, const char** types)
{
    Runtime& rt = runtime();
    std::lock_guard guard(rt.lock);
    auto* method = findMethodLocked(cls, sel);
    if (!method) {
        *types = nullptr;
        return nullptr;
    }
    objc_class::Cache::Entry entry{sel, method->imp, method->types ? method->types->c_str() : nullptr};
    cacheLocked(rt, cls, entry);
    *types = entry.types;
    return entry.imp;
}

void objc_unrecognizedSelector(id receiver, SEL sel)
{
    // For a class receiver this is the metaclass, which carries the same name, so the message
    // reads like +[Name selector] for a class and -[Name selector] for an instance.
    Class cls = object_getClass(receiver);
    std::fprintf(stderr, "%c[%s %s]: unrecognized selector sent to %s %p\n", cls && cls->isMetaclass ? '+' : '-',
                 class_getName(cls), sel_getName(sel), cls && cls->isMetaclass ? "class" : "instance",
                 static_cast<void*>(receiver));
}

void objc_badSignature(id receiver, SEL sel, const char* recorded, const char* called)
{
    std::fprintf(stderr, "objc: incorrect signature for [%s %s]: the method has %s, the send uses %s\n",
                 class_getName(object_getClass(receiver)), sel_getName(sel), recorded, called);
    // Calling through a function type that differs from the implementation's is undefined
    // behaviour, so the process stops before the call is made.
    std::abort();
}
