#pragma once

// The one way in to QCustomPlot. Its header declares signals with `signals:`
// and loops with `foreach`, which the project's QT_NO_KEYWORDS removes (tolvo
// signals have an emit() member that Qt's keyword would eat); both are
// defined around the include only. The header is large: include this only
// where plot types are needed.

#if !defined(signals)
#define signals Q_SIGNALS
#define KVOQT_PLOT_DEFINED_SIGNALS
#endif
#if !defined(slots)
#define slots Q_SLOTS
#define KVOQT_PLOT_DEFINED_SLOTS
#endif
#if !defined(foreach)
#define foreach Q_FOREACH
#define KVOQT_PLOT_DEFINED_FOREACH
#endif

#include <qcustomplot.h>  // IWYU pragma: export

#if defined(KVOQT_PLOT_DEFINED_SIGNALS)
#undef signals
#undef KVOQT_PLOT_DEFINED_SIGNALS
#endif
#if defined(KVOQT_PLOT_DEFINED_SLOTS)
#undef slots
#undef KVOQT_PLOT_DEFINED_SLOTS
#endif
#if defined(KVOQT_PLOT_DEFINED_FOREACH)
#undef foreach
#undef KVOQT_PLOT_DEFINED_FOREACH
#endif
