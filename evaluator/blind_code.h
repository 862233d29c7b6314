// Code that cannot reach a given series: remove-each then removes the values
// its passes decide on in one move at the end, where a removal per pass
// would move the rest of the series each time.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::interpreter {

// True for a value of a type that holds no series, object, function, port or
// other value through which code could reach a block.
bool inert_value(uint32_t type);

// True when evaluating `body` can neither read nor change the series of node
// `node`, run a function, nor set a word other than the `count` loop words
// `words` (words bound to contexts that are not objects'): the body holds
// only those words, words holding inert values, words holding the natives,
// actions, operators and type tests of simple values (comparisons,
// arithmetic, if, either, unless, any, all, not), inert literals, texts,
// and blocks and parens of the same (none of them the series itself).
bool blind_to(const Cell& body, Off node, const Cell* words, uint32_t count);

}  // namespace kiv::interpreter
