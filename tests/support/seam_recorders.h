// Recorders of the core's seams for tests: what the core would have shown
// in an error box, kept as texts instead.
#ifndef PELORIN_TESTS_SUPPORT_SEAM_RECORDERS_H_
#define PELORIN_TESTS_SUPPORT_SEAM_RECORDERS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::testing {

// Records error-box texts while alive, restoring the previous handler after.
class ErrorBoxRecorder {
 public:
  ErrorBoxRecorder();
  ~ErrorBoxRecorder();
  ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
  ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

  const std::vector<std::string>& texts() const { return *texts_; }

 private:
  std::shared_ptr<std::vector<std::string>> texts_;
  std::function<void(const std::string&)> previous_;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_SEAM_RECORDERS_H_
