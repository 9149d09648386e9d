#include "FoundationInternal.h"

namespace {

// One place decides the order: a subclass needs its superclass registered first.
__attribute__((constructor)) void registerFoundationClasses()
{
    foundation::registerStringClasses();
    foundation::registerNumberClasses();
    foundation::registerArrayClasses();
    foundation::registerDictionaryClasses();
    foundation::registerDataClasses();
    foundation::registerDateClasses();
    foundation::registerFileManagerClasses();
    foundation::registerFileHandleClasses();
    foundation::registerPropertyListClasses();
}

}  // namespace
