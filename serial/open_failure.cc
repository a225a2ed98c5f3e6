// The reason of the last failed SerialOpen, kept apart from the platforms'
// serial files, which fill it.
#include "serial/serial_port.h"

namespace pelorin::serial {

SerialOpenFailure& SerialOpenFailureRecord() {
  static SerialOpenFailure record;
  return record;
}

SerialOpenFailure LastSerialOpenFailure() {
  return SerialOpenFailureRecord();
}

}  // namespace pelorin::serial
