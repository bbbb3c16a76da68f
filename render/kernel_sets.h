// The init of each instruction set's row kernels, in the set's own file: it fills the slots whose
// kernels the set does better than the sets before it, which have filled the others.
#pragma once

#include "render/kernels.h"

namespace kerva {

void InitRowKernelsPortable(RowKernels& kernels);
#if KERVA_X86_64_SETS
void InitRowKernelsSsse3(RowKernels& kernels);
void InitRowKernelsAvx2(RowKernels& kernels);
void InitRowKernelsAvx512Vbmi(RowKernels& kernels);
#endif

}  // namespace kerva
