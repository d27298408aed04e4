#pragma once

// The kinds of a data-set field as the protocol numbers them: appserver writes the number into
// a field's "type" (and the CORBA reply's types), the client reads it back.
enum class FieldKind : int {
  String = 0,
  DateTime = 1,
  Long = 2,
  Currency = 3,
  BCD = 4,
  Binary = 5,
};
