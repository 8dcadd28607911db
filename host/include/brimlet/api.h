// Visibility of the host contract.
//
// The plug-in is compiled with hidden visibility, so every class and function
// that the host libraries define and the plug-in uses must say that it lives
// in another shared object; otherwise the plug-in would look for a hidden copy
// of its type information and v-tables inside itself.
#pragma once

#define BRIMLET_API __attribute__((visibility("default")))
