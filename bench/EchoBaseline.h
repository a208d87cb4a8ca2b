#pragma once

#include <memory>

// The least a framed TCP server can do: a thread per connection that answers
// every frame with its own text. The load benchmark's yardstick.
class TEchoBaseline {
 public:
  TEchoBaseline();  // listens on 127.0.0.1, a port the system picks
  ~TEchoBaseline();
  int Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
