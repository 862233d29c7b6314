// Comparators that compare their two arguments (`func [a b] [a > b]`) or
// one path read on each (`func [a b] [a/2 < b/2]`, `func [a b] [a/age >
// b/age]`), or choose between two such by the equality of another (`either
// a/age = b/age [a/score > b/score] [a/age < b/age]`): a sort calls one for
// every comparison it makes, and while the values the paths read are
// integers or floats, or texts (string! of one-byte units), the comparison
// is made here, as the call would make it, without the call.
#pragma once

#include "runtime/call_repeat.h"
#include "runtime/cell.h"

namespace kiv::interpreter {

// Looks at `fn` once: its parts into *r (key_state 1) when it is such a
// comparator (two evaluated arguments, no refinement, no trace flag, a body
// of three values: a path of an argument and one step (or the argument's
// word), `<`, `>`, `<=` or `>=` holding the operator of lesser?, greater?,
// lesser-or-equal? or greater-or-equal?, the same on the other argument;
// or of six:
// `either` holding the native, such a comparison by `=` holding equal?'s
// operator, and two blocks holding such bodies), else key_state 2.
void find_key_comparator(const Cell& fn, CallRepeat* r);

// The comparator's answer on its arguments args[0] and args[1] into *out:
// true when the paths read two numbers or two such texts (an integer! by its index in
// a block!, a field by its word in an object!), compared as the comparison
// natives compare them, of the arguments the layout takes; false, with
// nothing done, for anything the call is left to (its errors included).
bool key_compare(const CallRepeat& r, const Cell* args, Cell* out);

// A sort by the comparator `fn` of `records` records of `size` cells (the
// first of each compared, at the head of the block `snapshot`): when fn is
// such a comparator and every record is an argument its layout takes,
// whose keys are all numbers or all such texts (each step's), the indexes in `order` sorted as
// the sort's calls of fn would sort them (merge_sort when `stable`, else
// quick_sort; the arguments swapped when `reverse`), each key read once
// rather than at every comparison; false, with `order` untouched, for any
// other (the sort then calls fn). No Kiv code runs either way; the
// comparator's parts are found in *r as at its first call.
bool key_sort(const Cell& fn, Off snapshot, uint32_t records, uint32_t size, CallRepeat* r, bool stable,
              bool reverse, uint32_t* order);

}  // namespace kiv::interpreter
