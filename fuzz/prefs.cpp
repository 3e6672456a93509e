// The preferences file as the app finds it at start-up: written by an older
// version, cut short by a full disk, or edited by hand.
#include <cstddef>
#include <cstdint>

#include "TempFile.h"
#include "fakes/FakeDiagnosticLog.h"
#include "platform/desktop/system/FilePrefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvex::FakeDiagnosticLog log;
    const tarvex::FilePrefs prefs(FuzzFile(data, size), log);
    (void)prefs.Get("agreementVersion");
    (void)prefs.Get("agreementSentFor");
    return 0;
}
