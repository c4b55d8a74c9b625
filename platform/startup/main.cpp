// The C entry point. Everything else starts in vorlane_main.
#include "platform/startup/entry.h"

int main(int argc, char** argv) { return vorlane_main(argc, argv); }
