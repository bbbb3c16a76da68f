/*
 * Holds the module's start-up and the entries that answer with a fixed code and touch no state.
 * LibraryStartup sets up the local heap first and then calls LibMain.
 */
#include "plugin/entries.h"

#include "host/services.h"
#include "win16/win16.h"

namespace kerva {

std::int16_t LibMain(std::uint16_t, std::uint16_t, std::uint16_t heapSize, const char*) {
  // LocalInit leaves the data segment locked, so the unlock is due only when a heap was asked for.
  if (heapSize != 0) win16::UnlockSegment(kOwnDataSegment);
  return kLibMainDone;
}

std::uint16_t LibraryStartup(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize,
                             const char* commandLine) {
  // A failed heap gives 0 and LibMain is not run; a heapSize of 0 skips the heap and goes on.
  if (heapSize != 0 && win16::LocalInit(dataSegment, 0, heapSize) == 0) return 0;
  return static_cast<std::uint16_t>(LibMain(instance, dataSegment, heapSize, commandLine));
}

std::int16_t WEP(std::int16_t) { return kWepDone; }

std::uint16_t XGETFILEPREF(std::uint16_t, std::uint16_t, std::uint16_t) { return host::kResultOk; }
std::uint16_t XSETFILEPREF(std::uint16_t, std::uint16_t, std::uint16_t) { return host::kResultOk; }
std::uint16_t XOPEN(std::uint16_t) { return host::kResultOk; }
std::uint16_t XQUIET(std::uint16_t) { return host::kResultOk; }
std::uint16_t XCLOSE(std::uint16_t) { return host::kResultOk; }
std::uint16_t XGETAUDIO(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) { return kNoAudio; }

}  // namespace kerva
