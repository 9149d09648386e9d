// Reads the link's inputs and resolves its symbols: the objects (with the archive
// members that define what the link lacks), each global's one definition, and each
// import with its library and the stubs its calls need.
#pragma once

#include "Link.h"
#include "Linker.h"

namespace qkld {

class TargetInfo;

Resolution resolveInputs(const LinkOptions& options, const TargetInfo& target);

}  // namespace qkld
