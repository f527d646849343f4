/*
 * Places each TAutoLoginRec field at a fixed offset. A ShortString[n] spans n + 1 bytes, so hkid
 * at 51 directly follows the 51-byte cardNumber. The two 256-byte login pieces from 159 end
 * exactly at kSize 671, since 159 + 512 = 671.
 */
#include "common/protocol/TAutoLoginRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TAutoLoginRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 50, cardNumber);
  w.ShortString(51, 100, hkid);
  w.Int32(152, reserved);
  w.Byte(156, tempCard);
  w.Byte(157, kindIsOne);
  w.Byte(158, tempCardBind);
  w.Pieces(159, 2, loginText);
  return w.Take();
}

bool TAutoLoginRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  cardNumber = r.ShortString(0, 50);
  hkid = r.ShortString(51, 100);
  reserved = r.Int32(152);
  tempCard = r.Byte(156);
  kindIsOne = r.Byte(157);
  tempCardBind = r.Byte(158);
  loginText = r.Pieces(159, 2);
  return true;
}

}  // namespace quorvan::common
