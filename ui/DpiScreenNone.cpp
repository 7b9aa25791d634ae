// Native builds have no screen: scaling answers its arguments until a reader is set.
namespace Ui {

bool ReadScreenDpi(int*, int*) { return false; }

}  // namespace Ui
