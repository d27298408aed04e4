#pragma once

// The kinds of a data-set field; the application server sends the number.
enum TNDataType : int {
  dtString = 0,
  dtDateTime = 1,
  dtLong = 2,
  dtCurrency = 3,
  dtBCD = 4,
  dtBinary = 5,
};
