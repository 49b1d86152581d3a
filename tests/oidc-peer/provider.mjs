// A certified OpenID provider (oidc-provider) for the end-to-end tests, on
// 127.0.0.1:PORT with the device flow on, and one public client CLIENT_ID.
// Any login and password sign in, as the user LOGIN@example.test.
//   node provider.mjs PORT CLIENT_ID
import Provider from 'oidc-provider';

const [port, clientId] = process.argv.slice(2);
if (!port || !clientId) {
  console.error('usage: node provider.mjs PORT CLIENT_ID');
  process.exit(2);
}

const provider = new Provider(`http://127.0.0.1:${port}`, {
  clients: [
    {
      client_id: clientId,
      token_endpoint_auth_method: 'none',
      grant_types: ['urn:ietf:params:oauth:grant-type:device_code', 'refresh_token'],
      response_types: [],
      redirect_uris: [],
    },
  ],
  features: { deviceFlow: { enabled: true }, devInteractions: { enabled: true } },
  scopes: ['openid', 'email', 'profile', 'offline_access'],
  claims: { openid: ['sub'], email: ['email', 'email_verified'] },
  // The ID token names the user by e-mail, as the platform's provider does.
  conformIdTokenClaims: false,
  async findAccount(ctx, sub) {
    return {
      accountId: sub,
      async claims() {
        return { sub, email: `${sub}@example.test`, email_verified: true };
      },
    };
  },
});

provider.listen(Number(port), '127.0.0.1', () => console.log('ready'));
