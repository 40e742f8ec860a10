// Framebuffer context and the frame operations.
// Plug point: the framebuffer itself is built by the display work; until
// then fbInit opens nothing and every drawing call is a no-op.
#pragma once

struct FbContext;

FbContext* fbInit();
void fbSetBack(FbContext* fb);
void fbRealize(FbContext* fb);
