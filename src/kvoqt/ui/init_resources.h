#pragma once

// Registers the widget library's compiled-in Qt resources: the icon theme
// "kvo" (":/icons/kvo" with its "index.theme" and scalable icons) and the
// library's own pictures. The first call in the process registers them;
// later calls do nothing. A program whose resources come from a static
// library calls it before it needs them, since a static library's resources
// are registered only when something references them.

namespace kelvora::kvoqt {

void init_resources();

}  // namespace kelvora::kvoqt
