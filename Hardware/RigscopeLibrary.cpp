// The load notices of libRigscope.so. Thread start and end have no notice on Linux: a shared
// object is not told when threads of its process start or end.

#include "Hardware/HardwareSources.h"
#include "Hardware/RigscopeLog.h"
#include "Hardware/TextHelpers.h"

namespace {

__attribute__((constructor)) void RigscopeLoaded() {
  quorvan::hardware::RigscopeLog::WriteTo(quorvan::hardware::ExecutableFolder(),
                                          quorvan::hardware::Gbk("DLL被映射到内存."));
}

__attribute__((destructor)) void RigscopeUnloaded() {
  quorvan::hardware::RigscopeLog::WriteTo(quorvan::hardware::ExecutableFolder(),
                                          quorvan::hardware::Gbk("DLL被解除映射到内存."));
}

}  // namespace
