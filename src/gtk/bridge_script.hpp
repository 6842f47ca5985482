#pragma once
/// The script injected at document start into the program's own pages: `window.korvane`.

namespace korvane::gtk {

const char* bridge_script();

}  // namespace korvane::gtk
