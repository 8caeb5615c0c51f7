#include "link/DtuSerialPort.h"

#include <system_error>

#include "link/SerialBuffers.h"
#include "platform/AppPaths.h"
#include "platform/ComPorts.h"

namespace krt {

TzDtuSerialPort::TzDtuSerialPort() : TzDtuPort(dtptSerial) {}

TzDtuSerialPort::~TzDtuSerialPort() { FCPort.Close(); }

void TzDtuSerialPort::SetComNumber(uint16_t Value) {
  const uint16_t number = Value > 100 ? Value % 100 : Value;
  if (number != FComNumber) FComNumber = number;
}

void TzDtuSerialPort::SetOpen(bool Value) {
  if (Value == Open()) return;
  FLineError = 0;
  if (!Value) {
    FCPort.Close();
    return;
  }
  FDeviceName = ComPortDevicePath(ApplicationDirectory(), FComNumber);
  if (const int err = FCPort.Open(FDeviceName, FSettings); err != 0)
    throw std::system_error(err, std::generic_category(), "COM" + std::to_string(FComNumber) + " (" + FDeviceName + ")");
}

void TzDtuSerialPort::SetCommonOpenParms() {
  FSettings.baudRate = 19200;
  // Hardware flow control with DTR and RTS, requiring CTS (DSR has no
  // stand-in on Linux).
  FSettings.dtrOn = true;
  FSettings.rtsCtsFlowControl = true;
  FSettings.readBufferSize = BufferSize;
  FSettings.writeBufferSize = BufferSize;
  if (Open()) FCPort.Configure(FSettings);
}

void TzDtuSerialPort::TakeLineEvents() {
  switch (FCPort.TakeLineEvents()) {
    case 0: break;
    case sleInputOverflow: FLineError = dlcReceiverOverrun; break;
    case sleOverrun: FLineError = dlcBufferOverrun; break;
    case sleParity: FLineError = dlcParityError; break;
    case sleFraming: FLineError = dlcFramingError; break;
    case sleBreak: FLineError = dlcBreak; break;
    default: FLineError = dlcBufferOverrun; break;  // several at once: report the first kind
  }
}

bool TzDtuSerialPort::CharReady() {
  if (!Open()) return false;
  const bool ready = FCPort.InputAvailable() > 0;
  TakeLineEvents();
  return ready;
}

uint8_t TzDtuSerialPort::GetChar() {
  uint8_t byte = 0;
  return Open() && FCPort.ReadByte(byte) ? byte : 0;
}

void TzDtuSerialPort::PutChar(uint8_t AChar) {
  if (!Open()) return;
  if (!FCPort.WriteByte(AChar)) FLineError = dlcTransmitQueueFull;
}

uint16_t TzDtuSerialPort::OutBuffFree() { return Open() ? OutputRoomAfterPush(FCPort) : BufferSize; }

uint16_t TzDtuSerialPort::OutBuffUsed() { return Open() ? OutputWaiting(FCPort) : 0; }

void TzDtuSerialPort::FlushInBuffer() {
  if (Open()) FCPort.PurgeInput();
}

void TzDtuSerialPort::FlushOutBuffer() {
  if (Open()) FCPort.PurgeOutput();
}

}  // namespace krt
