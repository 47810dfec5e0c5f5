// The panel's page: one HTML file with its script and style inline, built
// into the program from src/page.html (CMake writes its definition).
#pragma once

namespace panel {
extern const char* const kPageHtml;
}
