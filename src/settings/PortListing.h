#pragma once
// The port table as a person reads it (krtar --list-ports): which COM number
// stands for which device, what the device is, and which port the automatic
// USB selection would take.
//
// Listing looks at the machine as the reader does before every read: a
// device seen for the first time gets its COM number reserved in
// ComPorts.ini. Where the table cannot be written, the devices without a
// number are listed all the same, and the listing says why.
#include <string>
#include <vector>

#include "settings/PortDiscovery.h"

namespace krt {

enum class TzReservation {
    Reserved,    // ComPorts.ini held the number already
    ReservedNow, // this look reserved it
    None,        // no number: ComPorts.ini could not be written
};

struct TzListedPort {
    int ComNumber = 0; // 0: the device has no number
    std::string DevicePath;
    std::string ById; // its /dev/serial/by-id name; empty when it has none
    std::string Driver;
    std::string Label; // " (KRT)", " (QZA)", " (Usb Wand)" or empty
    bool Present = false;
    TzReservation Reservation = TzReservation::None;
};

struct TzPortListing {
    std::string TablePath;           // ComPorts.ini
    std::vector<TzListedPort> Ports; // ascending COM numbers, unnumbered last
    std::string Note;                // why numbers could not be reserved; empty when they could
};

// Throws PortTableError when sysfs cannot be read.
TzPortListing ListComPorts(const TzPortSource& Source);

// The table, one line a port, and what the automatic USB selection takes.
std::string FormatPortListing(const TzPortListing& Listing);

} // namespace krt
