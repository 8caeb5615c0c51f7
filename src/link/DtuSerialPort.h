#pragma once
// TzDtuSerialPort: the byte port the modem line borrows. Its serial line is
// handed to the modem code (ApdComPort) which dials and answers over it.

#include <cstdint>
#include <string>

#include "link/DtuPort.h"
#include "platform/SerialComm.h"

namespace krt {

class TzDtuSerialPort : public TzDtuPort {
 public:
  static constexpr uint16_t BufferSize = 4096;

  TzDtuSerialPort();
  ~TzDtuSerialPort() override;

  // Numbers above 100 become N mod 100.
  uint16_t ComNumber() const override { return FComNumber; }
  void SetComNumber(uint16_t Value) override;
  bool Open() const override { return FCPort.IsOpen(); }
  // Opening errors raise std::system_error with the errno.
  void SetOpen(bool Value) override;
  uint16_t LineError() const override { return FLineError; }
  uint16_t OutBuffFree() override;
  uint16_t OutBuffUsed() override;
  void SetTapiMode(bool Value) override { FTapiMode = Value; }
  bool TapiMode() const { return FTapiMode; }
  bool CharReady() override;
  uint8_t GetChar() override;
  void PutChar(uint8_t AChar) override;
  void SetCommonOpenParms() override;
  void FlushInBuffer() override;
  void FlushOutBuffer() override;
  int WaitHandle() const override { return FCPort.Fd(); }
  bool DeviceLost() const override { return FCPort.DeviceLost() != 0; }

  SerialComm& ApdComPort() { return FCPort; }
  const std::string& DeviceName() const { return FDeviceName; }

 private:
  void TakeLineEvents();

  SerialComm FCPort;
  SerialLineSettings FSettings;
  uint16_t FComNumber = 0;
  uint16_t FLineError = 0;
  bool FTapiMode = false;
  std::string FDeviceName;
};

}  // namespace krt
