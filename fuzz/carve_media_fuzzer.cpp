// Recovery by content, the media validators: the first byte picks the format.
#include "carve_harness.h"

UNDELIX_CARVE_HARNESS(undelix::carve::Format::Mp3, undelix::carve::Format::Riff, undelix::carve::Format::IsoBmff)
