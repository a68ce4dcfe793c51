// Recovery by content, the documents validators: the first byte picks the format.
#include "carve_harness.h"

UNDELIX_CARVE_HARNESS(undelix::carve::Format::Pdf, undelix::carve::Format::Zip, undelix::carve::Format::Ole2, undelix::carve::Format::Sqlite)
