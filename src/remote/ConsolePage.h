// The remote console's page (HTML with its script and style), served by
// the remote server to a browser's plain GET of "/".
#pragma once

extern const char kConsolePage[];
