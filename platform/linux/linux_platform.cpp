// Composition root of the Linux platform; see platform.hpp.
