// The C entry point. Everything else starts in vorlane_main.
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
