// The init of each instruction set's copy kernels, in the set's own file: it fills the slots whose
// kernels the set does better than the sets before it, which have filled the others.
#pragma once

#include "zorvante/copy_kernels.h"

namespace zorvante {

void InitCopyKernelsPortable(CopyKernels& kernels);
#if KERVA_X86_64_SETS
void InitCopyKernelsSsse3(CopyKernels& kernels);
#endif

}  // namespace zorvante
