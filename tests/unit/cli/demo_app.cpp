// The demo tree as a program, for the shell completion test.
#include "demo_tree.h"

int main(int argc, char** argv) {
  auto root = clitest::newDemoTree();
  return root->Execute({argv + 1, argv + argc}).error ? 1 : 0;
}
