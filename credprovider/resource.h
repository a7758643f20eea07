// Resource ids of the module, shared by its resource script and its code.
#pragma once

// The tile image: 192 x 192 pixels, 8-bit palette.
#define IDB_TILE_IMAGE 101
