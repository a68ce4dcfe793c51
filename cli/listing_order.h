// The order undelix-cli lists entries in.
#pragma once

#include <string>
#include <vector>

#include "undelfs.h"

namespace undelix::cli {

// Orders a listing: a folder before its contents, names within a folder by path (case
// ignored), a file's named streams after it.
std::u16string ListingKey(const _ItemData& item);
void AppendListingKey(std::u16string& out, const _ItemData& item);
// Listing order: by ListingKey, stable.  True when every item with a full path was seen to
// have its folder's path and its name joined there (see AppendItemJson).
bool SortForListing(std::vector<PItemData>& items);

}  // namespace undelix::cli
