// Velmora's entry point.

#include <iostream>

int main() {
  std::cout << "Velmora\n";
  return 0;
}
