/*
 * Gives each thread its own generator, created on first use and seeded once.
 */
#include "RandomSource.h"

std::mt19937& ThreadRandom() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}
