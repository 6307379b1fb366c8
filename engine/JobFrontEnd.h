// What the compression job needs from whoever runs it: the desktop dialog,
// the command-line program or a test. The job reaches its progress box, its
// owner and the user's message boxes only through these interfaces.
#pragma once

#include <string>

// The running progress box thread, as the job sees it.
class IProgressThread {
 public:
  virtual ~IProgressThread() = default;
  // Replaces the box's status line (a text sent before the box exists is the
  // first one it shows).
  virtual void SetText(const std::string& strText) = 0;
  // The box's Cancel flag; true while the box does not exist yet.
  virtual bool IsCancelled() = 0;
  // Ends the thread and closes the box. The job forgets the pointer
  // afterwards and never touches the object again.
  virtual void PostQuit() = 0;
};

// The front end's services for one run.
class IJobFrontEnd {
 public:
  virtual ~IJobFrontEnd() = default;
  // Starts a progress thread and waits until its box is up: the wait ends at
  // the latest 5000 ms after the last input dispatched meanwhile. textId is a
  // string-table number for the first text and caption, 0 for none. Null when
  // no thread could be started: the run then goes on without a box.
  virtual IProgressThread* StartProgressThread(unsigned textId) = 0;
  // Shows a modal message and returns once the user dismissed it.
  virtual void ShowMessage(const std::string& strText) = 0;
};

// The dialog that a run reports its end to.
class ICompressionOwner {
 public:
  virtual ~ICompressionOwner() = default;
  // Called directly at the end of every run; restores the controls.
  virtual void OnCompressionDone() = 0;
  // The posted completion (WM_APP + 1) of a run that cannot start.
  virtual void PostCompressionDone() = 0;
};
