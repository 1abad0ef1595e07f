// Every member of the library's templates instantiated for the element types the programs use,
// so that the library's strict warnings reach its header-only code, not only blockstore.cpp.

#include <autovec/autovec.h>

template struct autovec<int>;
template struct autovec<autovec<int>>;
