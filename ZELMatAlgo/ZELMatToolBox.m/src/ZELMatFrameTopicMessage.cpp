// Text forms of frame events and frame messages.
#include "ZELMatFrameTopicMessage.h"

// Turns frame events and messages into text; the message form prints its event type through the
// event form, and both return the stream so calls chain.
std::ostream& operator<<(std::ostream& out, const ZELMatFrameEventType& eventType) {
  switch (eventType) {
    case ZELMatFrameEventType::OpenFrame:
      return out << "OpenFrame";
    case ZELMatFrameEventType::CloseFrame:
      return out << "CloseFrame";
    case ZELMatFrameEventType::OpenFrameContent:
      return out << "OpenFrameContent";
    case ZELMatFrameEventType::CloseFrameContent:
      return out << "CloseFrameContent";
  }
  // A value that no case names adds no text, so a message holding one reads "[eventType=,
  // eventTime=" and so on.
  return out;
}

std::ostream& operator<<(std::ostream& out, const ZELMatFrameTopicMessage& message) {
  return out << "ZELMatFrameTopicMessage[eventType=" << message.eventType << ", "
             << "eventTime=" << message.eventTime << ", "
             << "frameDescriptor=" << *message.frameDescriptor << "]";
}
