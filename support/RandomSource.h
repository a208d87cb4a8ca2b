#pragma once

#include <random>

// The calling thread's random generator, seeded once from the system's source: every
// thread draws from its own, so connections share no lock and no state.
std::mt19937& ThreadRandom();
