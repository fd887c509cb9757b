// Writes the crafted pictures of HostilePictures.h into a folder:
//   hostile_pictures FOLDER [--small]
// --small writes each kind at the size of a fuzz seed; fuzz/corpus/library
// holds what `hostile_pictures --small` writes.

#include "tests/platform/photos/HostilePictures.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [--small]\n", argv[0]);
        return 2;
    }
    hostilepictures::writeHostileFolder(argv[1], argc > 2 && std::strcmp(argv[2], "--small") == 0);
    return 0;
}
