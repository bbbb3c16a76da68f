// A whole process that loads one Targa file with stb_image and gives its size: the start-up
// benchmark's other program (bench/startup.sh).
#include <cstdio>

#include <stb/stb_image.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 0);
  if (pixels == nullptr) return 1;
  std::printf("%dx%d, %d channels\n", width, height, channels);
  stbi_image_free(pixels);
  return 0;
}
