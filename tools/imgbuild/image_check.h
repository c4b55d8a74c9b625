// Structural check of a read image: what the VM's loader, collectors and
// interpreter take for granted about a saved heap.
#pragma once

#include <string>
#include <vector>

#include "imgbuild/image_reader.h"

namespace imgbuild {

// One line per fault, each naming the object and slot concerned; empty when
// the image is sound.
std::vector<std::string> checkImage(const Image& image);

}  // namespace imgbuild
