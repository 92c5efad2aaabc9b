// The npm jose package on the other side of the encrypted-file store's format. The C++
// test runs this text with node --input-type=module -e from the frontend folder, where
// jose is installed. The password comes in KEYCHAIN_TEST_PASSWORD, never on the command
// line.
//
//   MODE=decrypt  token on KEYCHAIN_TEST_INPUT -> {"header":..., "payload":"..."}
//   MODE=encrypt  plaintext on KEYCHAIN_TEST_INPUT -> compact token
import { CompactEncrypt, compactDecrypt } from 'jose';

const password = new TextEncoder().encode(process.env.KEYCHAIN_TEST_PASSWORD);
const input = process.env.KEYCHAIN_TEST_INPUT;
if (process.env.MODE === 'decrypt') {
  const { plaintext, protectedHeader } = await compactDecrypt(input, password, {
    keyManagementAlgorithms: ['PBES2-HS256+A128KW'],
    contentEncryptionAlgorithms: ['A256GCM'],
    maxPBES2Count: 1000000,
  });
  process.stdout.write(JSON.stringify({ header: protectedHeader, payload: new TextDecoder().decode(plaintext) }));
} else {
  const token = await new CompactEncrypt(new TextEncoder().encode(input))
    .setProtectedHeader({ alg: 'PBES2-HS256+A128KW', enc: 'A256GCM', created: 'written by jose' })
    .setKeyManagementParameters({ p2c: 4096 })
    .encrypt(password);
  process.stdout.write(token);
}
