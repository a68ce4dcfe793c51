// Recovery by content, the images validators: the first byte picks the format.
#include "carve_harness.h"

UNDELIX_CARVE_HARNESS(undelix::carve::Format::Jpeg, undelix::carve::Format::Png, undelix::carve::Format::Gif, undelix::carve::Format::Bmp, undelix::carve::Format::Tiff)
