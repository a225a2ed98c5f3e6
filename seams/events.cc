#include "seams/events.h"

#include <utility>

namespace pelorin::seams {
namespace {

EventsHandler& Handler() {
  static EventsHandler handler;
  return handler;
}

}  // namespace

void ProcessPendingEvents() {
  if (Handler()) Handler()();
}

EventsHandler SetEventsHandler(EventsHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace pelorin::seams
