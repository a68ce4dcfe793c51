/* The records header must compile as C; on 32-bit x86 the layout is fixed to the byte. */
#include "undelfs_records.h"

#if defined(__i386__) || (defined(_WIN32) && !defined(_WIN64))
_Static_assert(sizeof(_ItemData) == 134, "_ItemData size");
_Static_assert(sizeof(_EnumOptions) == 71, "_EnumOptions size");
_Static_assert(sizeof(_EnumResult) == 40, "_EnumResult size");
_Static_assert(offsetof(_EnumOptions, strWildMask) == 5, "strWildMask offset");
_Static_assert(offsetof(_EnumOptions, lSizeFrom) == 27, "lSizeFrom offset");
#endif

unsigned undelix_layout_c_enum_size(void) { return UNDELFS_ENUMOPTIONS_SIZE; }
