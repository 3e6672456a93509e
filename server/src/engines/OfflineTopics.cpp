/*
 * Holds a built-in table of troubleshooting advice as plain data and hands it out through one
 * accessor. Each entry pairs a symptom's title and the phrases people use for it with two blocks
 * of advice: the first checks, and a follow-up that opens with "Next:" and goes deeper. Nothing
 * here searches or ranks; a caller gets the whole table and does its own choosing. The table is
 * built on the first call and stays unchanged afterwards, so there is no set-up call to make and
 * later calls share the same entries.
 */
#include "engines/OfflineGuide.h"

namespace tarvex::server {

// General, safe first checks for the symptoms technicians report most. Each
// hands-on step assumes lock-out/tag-out, which the engine says first.
const std::vector<GuideTopic>& GuideTopics() {
    // Entries are filled by position: title, phrases, first checks, follow-up. Swapping the two
    // advice texts would still compile. The phrases are lower case, and some come in two
    // spellings, such as "won't start" and "wont start". Commas matter: adjacent literals join, so
    // losing the one between "hums" and "humming" leaves a single phrase, "humshumming". The
    // advice relies on that joining, so a piece that breaks between words needs its trailing
    // space. Step numbers are part of the text and start again at 1 after "Next:", so an inserted
    // step means renumbering by hand. The language makes this first construction thread-safe.
    static const std::vector<GuideTopic> Topics = {
        {"Motor will not start",
         {"motor", "won't start", "wont start", "will not start", "doesn't start", "does not start", "not starting",
          "won't run", "will not run", "hums", "humming", "no start"},
         "1. Check the control side first: is there a fault or alarm on the drive or panel, is an E-stop pressed "
         "or a guard open? 2. Check the supply: breaker on, fuses good, overload relay not tripped. 3. With the "
         "contactor pulled in, measure voltage at the motor terminals on all three phases. 4. If it hums but does "
         "not turn, suspect a lost phase or a seized load: lock out and try turning the shaft by hand.",
         "Next: 1. Measure the windings with the motor disconnected and locked out: the three should read about "
         "the same, and open to ground with an insulation tester. 2. Check the start circuit: the start button, "
         "the interlock chain and the contactor coil voltage (often 24 V or 120 V). 3. Look at the coupling and "
         "the driven load for binding."},
        {"Tripped breaker or blown fuse",
         {"breaker", "tripped", "trips", "tripping", "keeps tripping", "blown fuse", "fuse", "overload relay",
          "overload"},
         "1. Do not reset more than once: a breaker that trips again is telling you something. 2. Before a "
         "reset, look and smell for burnt insulation, and check the load for a jam or a seized bearing. 3. With "
         "the circuit locked out, measure the load side to ground and phase to phase for a short. 4. If it "
         "trips at start only, compare the starting current with the breaker rating and trip curve.",
         "Next: 1. Disconnect the load and reset: if it holds, the fault is in the load or its wiring. 2. "
         "Measure the running current on each phase and compare with the nameplate. 3. Check terminals for "
         "heat marks and tightness; a loose connection heats and trips thermal devices."},
        {"Overheating",
         {"overheat", "overheating", "too hot", "running hot", "hot", "temperature", "thermal", "burning smell"},
         "1. Check cooling: fans turning, filters and fins clean, enough space around the unit. 2. Measure the "
         "running current against the nameplate; overload makes heat. 3. Check the supply voltage on all phases: "
         "low or unbalanced voltage overheats motors. 4. Feel (carefully) or use an infrared thermometer to find "
         "the hot spot: bearing, winding or connection.",
         "Next: 1. Check the duty: too many starts per hour or a drive at low speed with a shaft-mounted fan. 2. "
         "Look for a dragging brake or a misaligned coupling. 3. Check the thermal sensor and its setting before "
         "blaming it."},
        {"Fault or alarm code",
         {"fault code", "error code", "alarm code", "fault", "alarm", "error", "code", "drive", "vfd", "inverter"},
         "1. Write the code down exactly, with the text beside it, before you reset anything. 2. Look it up in "
         "the drive or machine manual: the code tells you which part raised it (overcurrent, overvoltage, "
         "undervoltage, ground fault, overheat, communication). 3. Check the fault history for a pattern. 4. "
         "Reset once; if it comes back at once, stop and find the cause.",
         "Next: 1. For overcurrent or ground fault, lock out and measure the motor and its cable to ground. 2. For "
         "overvoltage, check the deceleration time and the braking resistor. 3. For undervoltage, measure the "
         "incoming supply during the fault. 4. Tell me the code and the drive make and I will narrow it down."},
        {"Sensor not switching",
         {"sensor", "prox", "proximity", "photo eye", "photoeye", "photocell", "limit switch", "encoder",
          "not detecting", "no signal"},
         "1. Look at the sensor's LED while you bring a target to it: no change means sensor, supply or "
         "alignment. 2. Measure the supply at the sensor, usually 24 V DC between brown and blue. 3. Check the "
         "sensing distance, the alignment and dirt on the lens or face. 4. Check the input LED on the PLC card "
         "for the same signal.",
         "Next: 1. Measure the output wire (often black) with the target present and absent; it should switch "
         "between 0 V and 24 V. 2. Check PNP versus NPN against the input card. 3. Swap in a known good sensor "
         "of the same type."},
        {"Conveyor problem",
         {"conveyor", "belt", "roller", "jam", "jammed", "slipping", "tracking"},
         "1. Lock out the conveyor and every drive that feeds it before you reach in. 2. Clear the jam and look "
         "for the cause: a damaged item, a stuck roller, a worn belt or a misaligned guide. 3. Check belt "
         "tension and tracking. 4. Check the photo eyes and the zone sensors that start and stop it.",
         "Next: 1. Spin the rollers by hand for bearings that grind or stick. 2. Check the drive chain or gearbox "
         "for wear and oil. 3. Watch a full cycle with the guards on to see where it stops."},
        {"Pump problem",
         {"pump", "pressure", "no flow", "low flow", "cavitation", "cavitating", "leak", "leaking", "seal"},
         "1. Check the suction side first: valves open, strainer clean, enough level in the tank. 2. Check the "
         "rotation direction after any electrical work. 3. Read suction and discharge pressure and compare with "
         "normal. 4. Rattling or gravel noise means cavitation: starved suction or too high a temperature.",
         "Next: 1. Check the seal and the coupling for leaks and wear. 2. Measure the motor current: low current "
         "with no flow points to an air lock or a broken coupling. 3. Check the pressure switch or transmitter "
         "that controls it."},
        {"PLC or controller",
         {"plc", "controller", "i/o", "input card", "output card", "ladder", "program", "communication", "network"},
         "1. Read the status LEDs on the CPU and the cards: run, fault, I/O, communication. 2. Check the PLC "
         "power supply (often 24 V DC). 3. Follow the signal: does the input LED come on when the device "
         "switches, and does the output LED come on when it should drive? 4. Do not force I/O or change the "
         "program without the site's approval.",
         "Next: 1. If an input LED is on but the program does not see it, check the card's common and its "
         "fuse. 2. If an output LED is on but the device does not work, measure the output terminal and the "
         "load. 3. For communication faults, check connectors, termination and the cable route."},
        {"Vibration or noise",
         {"vibration", "vibrates", "vibrating", "shaking", "noise", "noisy", "bearing", "rattle", "grinding", "squeal"},
         "1. Find where it is worst: motor, coupling, gearbox or driven machine. 2. Lock out and check mounting "
         "bolts, the coupling and the guard for looseness. 3. Check belt tension and pulley alignment. 4. A "
         "growl or a rise with temperature points to a bearing; a change with speed to imbalance or "
         "misalignment.",
         "Next: 1. Uncouple and run the motor alone: if the vibration goes, it is the load or the alignment. 2. "
         "Check the bearings for play and heat, and lubrication. 3. Look for a damaged fan, impeller or "
         "build-up on rotating parts."},
    };
    // Returned by reference, so a call copies none of the strings, and a reference or pointer to
    // one entry stays good after the call, until static objects are destroyed at program exit.
    // Returning by value would copy the whole table each time and leave such a pointer dangling
    // once the temporary was gone. Because the vector is const, several threads can read it at
    // once without a lock; making it editable at run time would end both guarantees, as growth can
    // move the entries.
    return Topics;
}

}  // namespace tarvex::server
