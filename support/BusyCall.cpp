#include "support/BusyCall.h"

void PlayBusyCall(int tick, PhoneState& phone, VirtualHidBus& bus) {
    switch (tick % 200) {
        case 10:
            phone.SetCall(1, "+44 20 7946 0000 and more");
            break;
        case 100:
            phone.SetCall(0, "");
            break;
        default:
            break;
    }
    switch (tick % 100) {
        case 20:
            phone.SetRing(1);
            break;
        case 60:
            phone.SetRing(0);
            break;
        default:
            break;
    }
    switch (tick % 20) {
        case 5:
            bus.SendInput(0x02, 0x01);
            break;
        case 7:
            bus.SendInput(0, 0);
            break;
        case 9:
            bus.SendInput(0x05, 0);
            break;
        case 11:
            bus.SendInput(0, 0);
            break;
        default:
            break;
    }
}
