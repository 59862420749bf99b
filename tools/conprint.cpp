#include "tools/conprint.h"

int main(int argc, char** argv) { conprint_main(argc, argv); }
