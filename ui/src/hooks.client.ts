import type { HandleClientError } from '@sveltejs/kit';

/** An unexpected error shows as status 500 "Internal Error"; the error itself goes to the console. */
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(error);
  return { message: status === 404 ? 'Not Found' : message || 'Internal Error' };
};
