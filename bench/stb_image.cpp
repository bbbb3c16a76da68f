// The stb_image decoder, compiled into the benchmark with its Targa reader only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
