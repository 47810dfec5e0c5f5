// A library linking the platform code, for the test that loads and unloads
// it repeatedly: it touches every process-wide object the platform keeps.
#include "platform/event.h"

extern "C" __attribute__((visibility("default"))) int ProbeEvents() {
    platform::Event manual(platform::Event::Kind::ManualReset);
    platform::Event automatic(platform::Event::Kind::AutoReset, true);
    manual.Set();
    const bool set = manual.IsSet();
    manual.Reset();
    const bool consumed = platform::WaitForEvent(automatic, 0) == platform::kWaitSignalled && !automatic.IsSet();
    return set && consumed && !manual.IsSet() ? 1 : 0;
}
