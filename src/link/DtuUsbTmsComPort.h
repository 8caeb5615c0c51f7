#pragma once
// TzDtuUsbTmsComPort: the byte port of every downloader connection, whether
// the COM port is a real RS-232 port or a USB virtual COM port. The COM
// number is looked up in the COM port table of the application directory.

#include <cstdint>
#include <string>

#include "link/DtuPort.h"
#include "platform/SerialComm.h"

namespace krt {

class TzDtuUsbTmsComPort : public TzDtuPort {
 public:
  static constexpr uint16_t BufferSize = 4096;

  TzDtuUsbTmsComPort();
  ~TzDtuUsbTmsComPort() override;

  // Numbers above 100 are reduced by 100.
  uint16_t ComNumber() const override { return static_cast<uint16_t>(FCommNo); }
  void SetComNumber(uint16_t Value) override;
  bool Open() const override { return FCommPort.IsOpen(); }
  // Opening errors raise EzDTUIOUsbTmsComError.
  void SetOpen(bool Value) override;
  uint16_t LineError() const override { return static_cast<uint16_t>(FLineError); }
  uint16_t OutBuffFree() override;
  uint16_t OutBuffUsed() override;
  void SetTapiMode(bool) override {}
  bool CharReady() override;
  uint8_t GetChar() override;
  void PutChar(uint8_t AChar) override;
  void SetCommonOpenParms() override;
  void FlushInBuffer() override;
  void FlushOutBuffer() override;
  int WaitHandle() const override { return FCommPort.Fd(); }
  bool DeviceLost() const override { return FCommPort.DeviceLost() != 0; }

  // Raises EzDTUIOUsbTmsComError with Msg.
  [[noreturn]] virtual void UsbComError(const std::string& Msg);

  // A line event: the comm error mask (SerialLineEvent bits and the classic
  // output-full / I/O-error / mode bits) becomes the line condition.
  void CommErrorEvent(uint32_t Errors);

  // The device path in use (set from the COM port table on open).
  const std::string& DeviceName() const { return FDeviceName; }
  SerialComm& CommPort() { return FCommPort; }

 private:
  void OpenComponent();
  void RaiseOpenError(int err);
  void StoreLastError() { FLineError = 4000 + FCommPort.LastErrno(); }

  SerialComm FCommPort;
  SerialLineSettings FSettings;
  int32_t FCommNo = 0;
  int32_t FLineError = 4000;
  std::string FDeviceName;
};

}  // namespace krt
