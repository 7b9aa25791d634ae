// Native builds have no screen (scaling answers its arguments until a reader is set)
// and no program switch (always on).
namespace Ui {

bool ReadScreenDpi(int*, int*) { return false; }
bool ScalingSwitchedOn() { return true; }

}  // namespace Ui
